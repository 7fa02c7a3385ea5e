# The desktop's images are drawn at build time by tools/gen_share.cpp, so the
# tree holds the program that makes them, not the pictures. Included by
# share/CMakeLists.txt after the fonts, whose arial.ttf the wallpaper uses;
# adds the images to the share target's outputs (`outs`).
set(img ${QUILM_SHARE_DIR}/desktop/img)
set(QUILM_SHARE_IMAGES
  ${img}/wpaper/quilm.png
  ${img}/icons/load.png ${img}/icons/simple.png ${img}/icons/child.png
  ${img}/icons/hide.png ${img}/icons/timer.png ${img}/icons/object.png
  ${img}/icons/logout.png ${img}/icons/demos.png ${img}/icons/quilm.png
  ${img}/icons/temp.xpm
  ${img}/widget/taskbar.png ${img}/widget/button3.png ${img}/widget/button4.png)
add_custom_command(OUTPUT ${QUILM_SHARE_IMAGES}
  COMMAND gen_share ${QUILM_SHARE_DIR}
  DEPENDS gen_share ${QUILM_SHARE_DIR}/fonts/arial.ttf
  COMMENT "Drawing the desktop images into share/desktop/img")
list(APPEND outs ${QUILM_SHARE_IMAGES})
