# cmake -DSOURCE=FILE -DTARGET=FILE -P cmake/crlf.cmake
# Copies a text file with CR LF line ends, as Windows's text editors and
# console programs expect them.
file(READ "${SOURCE}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${TARGET}" "${text}")
