/*
 * Passes the process arguments to the widget's entry point and returns its exit code.
 */
#include "widget/LumoraWidget.hpp"

int main(int argc, char** argv) { return lumora::LumoraWidget::main(argc, argv); }
