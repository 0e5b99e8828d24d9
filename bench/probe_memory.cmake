# Makes a 12-megapixel image of FORMAT (jpeg or png), then renders it in a process of its own with a limit on
# its peak resident memory.
set(input "${WORK}/probe-12mp.${FORMAT}")
execute_process(COMMAND "${PROBE}" --make ${FORMAT} 4000 3000 "${input}" RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "cannot make ${input}")
endif()
execute_process(COMMAND "${PROBE}" "${input}" large 2 "${WORK}/probe-12mp-${FORMAT}-large.png" --max-rss-kb 30720
                RESULT_VARIABLE rendered)
file(REMOVE "${input}" "${WORK}/probe-12mp-${FORMAT}-large.png")
if(NOT rendered EQUAL 0)
  message(FATAL_ERROR "the probe failed (status ${rendered})")
endif()
