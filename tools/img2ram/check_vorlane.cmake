# Converts the demo picture afresh and compares it with the committed table.
# Called by CTest with IMG2RAM, PICTURE, COMMITTED, FRESH and ARGS.
execute_process(COMMAND ${IMG2RAM} ${PICTURE} ${ARGS} -o ${FRESH}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "img2ram failed (${rc}): ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED} ${FRESH} RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not what img2ram makes of ${PICTURE} (fresh copy: ${FRESH}); "
                      "build the regen-vorlane target and commit the result")
endif()
message(STATUS "${COMMITTED} matches ${PICTURE}")
