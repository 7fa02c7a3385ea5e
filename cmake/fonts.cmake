# The share folder's TrueType fonts come from Debian font packages; no font
# file is kept in the source tree. Included by share/CMakeLists.txt, where it
# adds the copies to the share target's outputs (`outs`).

# quilm_font(<share name> <file> <package> <dirs...>)
function(quilm_font share_name file package)
  string(MAKE_C_IDENTIFIER "QUILM_FONT_${share_name}" var)
  find_file(${var} ${file} PATHS ${ARGN} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${var})
    message(FATAL_ERROR "Font ${file} not found (searched: ${ARGN}). "
      "Install the Debian package ${package} (apt-get install ${package}, or scripts/setup.sh).")
  endif()
  set(out ${QUILM_SHARE_DIR}/fonts/${share_name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${${var}} ${out}
    DEPENDS ${${var}}
    COMMENT "Copying ${file} (${package}) to share/fonts/${share_name}")
  set(outs ${outs} ${out} PARENT_SCOPE)
endfunction()

quilm_font(arial.ttf LiberationSans-Regular.ttf fonts-liberation
  /usr/share/fonts/truetype/liberation /usr/share/fonts/truetype/liberation2)
quilm_font(veramono.ttf VeraMono.ttf ttf-bitstream-vera
  /usr/share/fonts/truetype/ttf-bitstream-vera)
