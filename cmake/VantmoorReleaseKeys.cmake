# The keys a launcher for players is built with. Without a valid release key
# every start ends at once; without a valid updater key every launcher update
# fails its check. A configure for such a build therefore stops here instead.
#
#   vantmoor_require_release_keys()   checks VANTMOOR_RELEASE_PUBLIC_KEY and
#                                     VANTMOOR_UPDATER_PUBLIC_KEY

set(_VANTMOOR_BASE64_ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")

# Decodes canonical standard Base64 (length a multiple of 4, "=" padding only
# at the end, unused bits zero) into a list of byte values in <out>; sets
# <out> to "INVALID" when the text is not of that form.
function(_vantmoor_decode_base64 text out)
  string(LENGTH "${text}" length)
  math(EXPR rest "${length} % 4")
  if(length EQUAL 0 OR NOT rest EQUAL 0 OR NOT text MATCHES "^[A-Za-z0-9+/]+(==?)?$")
    set(${out} INVALID PARENT_SCOPE)
    return()
  endif()
  set(padding_length 0)
  if(text MATCHES "(=+)$")
    string(LENGTH "${CMAKE_MATCH_1}" padding_length)
  endif()
  math(EXPR last "${length} - ${padding_length} - 1")
  set(bytes "")
  set(bits 0)
  set(bit_count 0)
  foreach(i RANGE 0 ${last})
    string(SUBSTRING "${text}" ${i} 1 character)
    string(FIND "${_VANTMOOR_BASE64_ALPHABET}" "${character}" value)
    math(EXPR bits "(${bits} << 6) | ${value}")
    math(EXPR bit_count "${bit_count} + 6")
    if(bit_count GREATER_EQUAL 8)
      math(EXPR bit_count "${bit_count} - 8")
      math(EXPR byte "(${bits} >> ${bit_count}) & 255")
      math(EXPR bits "${bits} & ((1 << ${bit_count}) - 1)")
      list(APPEND bytes ${byte})
    endif()
  endforeach()
  # Left-over bits must be zero, or two texts would decode to the same bytes.
  if(NOT bits EQUAL 0)
    set(${out} INVALID PARENT_SCOPE)
    return()
  endif()
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

# True in <out> when <key> is 44 Base64 characters that encode 32 bytes.
function(_vantmoor_is_release_key key out)
  set(${out} FALSE PARENT_SCOPE)
  string(LENGTH "${key}" length)
  if(NOT length EQUAL 44)
    return()
  endif()
  _vantmoor_decode_base64("${key}" bytes)
  list(LENGTH bytes count)
  if(NOT bytes STREQUAL "INVALID" AND count EQUAL 32)
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# True in <out> when <key> is the Base64 of a minisign public-key file: a line
# "untrusted comment: ..." and the key line, the Base64 of "Ed", an 8-byte key
# identifier and the 32-byte Ed25519 key.
function(_vantmoor_is_minisign_public_key key out)
  set(${out} FALSE PARENT_SCOPE)
  _vantmoor_decode_base64("${key}" bytes)
  if(bytes STREQUAL "INVALID")
    return()
  endif()
  set(text "")
  foreach(byte ${bytes})
    # Text only: a tab, line ends and printable ASCII.
    if(NOT (byte EQUAL 9 OR byte EQUAL 10 OR byte EQUAL 13 OR (byte GREATER_EQUAL 32 AND byte LESS 127)))
      return()
    endif()
    if(byte EQUAL 59)
      # A ";" would split the text as a CMake list; no valid file holds one
      # outside its comment, which is only checked for its prefix.
      set(byte 32)
    endif()
    string(ASCII ${byte} character)
    string(APPEND text "${character}")
  endforeach()
  if(NOT text MATCHES "^untrusted comment:[^\r\n]*\r?\n([A-Za-z0-9+/=]+)\r?\n?$")
    return()
  endif()
  _vantmoor_decode_base64("${CMAKE_MATCH_1}" key_bytes)
  list(LENGTH key_bytes count)
  if(key_bytes STREQUAL "INVALID" OR NOT count EQUAL 42)
    return()
  endif()
  list(GET key_bytes 0 first)
  list(GET key_bytes 1 second)
  if(first EQUAL 69 AND second EQUAL 100)  # "Ed"
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(vantmoor_require_release_keys)
  _vantmoor_is_release_key("${VANTMOOR_RELEASE_PUBLIC_KEY}" release_ok)
  if(NOT release_ok)
    message(FATAL_ERROR
      "VANTMOOR_RELEASE_PUBLIC_KEY must be the release public key as 44 standard Base64 "
      "characters (the last one \"=\") that encode the 32-byte Ed25519 key that signs the "
      "release feeds; it is "
      "\"${VANTMOOR_RELEASE_PUBLIC_KEY}\". A build with VANTMOOR_TESTING=OFF is a launcher for "
      "players and cannot start without it.")
  endif()
  _vantmoor_is_minisign_public_key("${VANTMOOR_UPDATER_PUBLIC_KEY}" updater_ok)
  if(NOT updater_ok)
    message(FATAL_ERROR
      "VANTMOOR_UPDATER_PUBLIC_KEY must be the standard Base64 of a minisign public-key file "
      "(its \"untrusted comment:\" line and its key line), e.g. -DVANTMOOR_UPDATER_PUBLIC_KEY="
      "$(base64 -w0 updater.pub); it is \"${VANTMOOR_UPDATER_PUBLIC_KEY}\". A build with "
      "VANTMOOR_TESTING=OFF is a launcher for players and could verify no launcher update "
      "without it.")
  endif()
endfunction()
