# Writes the colour database the server reads ("RGB.TXT") from the system's
# rgb.txt: one "red green blue name" line per colour, comment lines left out.
file(STRINGS "${SRC}" lines)
set(out "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*!" OR line MATCHES "^[ \t]*$")
    continue()
  endif()
  string(APPEND out "${line}\n")
endforeach()
file(WRITE "${DST}" "${out}")
