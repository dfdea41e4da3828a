# Checks that EXE imports only DLLs every Windows installation has, and that it
# is smaller than MAX_BYTES.
set(system_dlls
  KERNEL32.DLL USER32.DLL GDI32.DLL COMCTL32.DLL SHELL32.DLL ADVAPI32.DLL MSVCRT.DLL
  COMDLG32.DLL OLE32.DLL OLEAUT32.DLL SHLWAPI.DLL VERSION.DLL WS2_32.DLL)
# The MinGW runtime may import the Universal CRT's API sets on newer toolchains.
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${EXE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "no imports found in ${EXE}")
endif()
foreach(line IN LISTS lines)
  string(REGEX REPLACE "DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOUPPER "${dll}" upper)
  list(FIND system_dlls "${upper}" index)
  if(index EQUAL -1 AND NOT upper MATCHES "^API-MS-WIN-CRT-")
    message(FATAL_ERROR "${EXE} imports ${dll}, which is not a system DLL")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
file(SIZE ${EXE} bytes)
message(STATUS "${EXE}: ${bytes} bytes")
if(bytes GREATER_EQUAL MAX_BYTES)
  message(FATAL_ERROR "${EXE} is ${bytes} bytes, not under ${MAX_BYTES}")
endif()
