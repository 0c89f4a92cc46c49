# The master-mode access word, from its scrambled form (each character code one less than
# the word's) to what the program holds: the SHA-256 digest of a salt text followed by the
# word upper-cased by the Windows-1251 table, as the program upper-cases a switch before it
# hashes it. The unit tests compare this table with the program's, byte for byte.

# fwl_byte_hex(<code 0-255> <out var>): two lower-case hex digits.
function(fwl_byte_hex code out)
  math(EXPR hex "${code}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex}" 2 -1 hex)
  string(LENGTH "${hex}" digits)
  if(digits EQUAL 1)
    set(hex "0${hex}")
  endif()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# fwl_cp1251_upper_hex(<hex bytes> <out var>): the bytes upper-cased, as hex.
function(fwl_cp1251_upper_hex hex out)
  # The letters outside Latin a-z and Cyrillic 0xE0-0xFF, lower case and upper case in turn:
  # Serbian, Macedonian, Ukrainian and Belarusian letters and Yo.
  set(scattered_lower 90 83 9a 9c 9d 9e 9f a2 bc b4 b8 ba bf b3 be)
  set(scattered_upper 80 81 8a 8c 8d 8e 8f a1 a3 a5 a8 aa af b2 bd)
  string(TOLOWER "${hex}" hex)
  string(REGEX MATCHALL ".." bytes "${hex}")
  set(result "")
  foreach(byte IN LISTS bytes)
    math(EXPR code "0x${byte}")
    list(FIND scattered_lower ${byte} at)
    if((code GREATER_EQUAL 97 AND code LESS_EQUAL 122) OR code GREATER_EQUAL 224)
      math(EXPR code "${code} - 32")
      fwl_byte_hex(${code} byte)
    elseif(at GREATER_EQUAL 0)
      list(GET scattered_upper ${at} byte)
    endif()
    string(APPEND result "${byte}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# fwl_access_word_digest(<scrambled word> <salt> <out var>): the digest as hex.
function(fwl_access_word_digest scrambled salt out)
  string(HEX "${scrambled}" hex)
  string(REGEX MATCHALL ".." bytes "${hex}")
  set(word_hex "")
  foreach(byte IN LISTS bytes)
    math(EXPR code "0x${byte} + 1")
    fwl_byte_hex(${code} code)
    string(APPEND word_hex "${code}")
  endforeach()
  fwl_cp1251_upper_hex("${word_hex}" upper_hex)
  string(REGEX MATCHALL ".." bytes "${upper_hex}")
  set(word "")
  foreach(byte IN LISTS bytes)
    math(EXPR code "0x${byte}")
    string(ASCII ${code} character)
    string(APPEND word "${character}")
  endforeach()
  string(SHA256 digest "${salt}${word}")
  set(${out} "${digest}" PARENT_SCOPE)
endfunction()

# fwl_hex_to_c_bytes(<hex bytes> <out var>): "0x.., 0x.., ..." for a C array initialiser.
function(fwl_hex_to_c_bytes hex out)
  string(REGEX REPLACE "(..)" "0x\\1, " bytes "${hex}")
  string(REGEX REPLACE ", $" "" bytes "${bytes}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()
