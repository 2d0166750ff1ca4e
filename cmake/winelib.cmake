# The service host is a Winelib program: its Win32 side is C++ built with
# Wine's wineg++, its net-snmp side C built with the ordinary gcc.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER wineg++)
