# Fails when the checked-in TypeScript types differ from what the generator prints:
#   cmake -DGENERATOR=<orvane_wire_records> -DTYPES=<records.generated.ts> -P check.cmake
execute_process(COMMAND "${GENERATOR}" OUTPUT_VARIABLE generated RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${status})")
endif()
file(READ "${TYPES}" checked_in)
if(NOT generated STREQUAL checked_in)
  message(FATAL_ERROR "${TYPES} is not what the record tables say: regenerate it with\n  ${GENERATOR} > ${TYPES}")
endif()
