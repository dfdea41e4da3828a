# Runs the template generator and compares its output with the committed file.
execute_process(COMMAND ${GENERATOR} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kv73-rcgen failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "resources/Dialogs.rc is not what ui/DialogLayout.cpp describes; regenerate it:\n"
                      "  ${GENERATOR} > ${COMMITTED}")
endif()
