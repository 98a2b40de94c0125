# Translation catalogues: every resources/locale/<code>.po is compiled at build
# time into locale/<code>/LC_MESSAGES/<code>.mo (the code is both the gettext
# domain and the language) and installed beside the modules. The compiler is
# tools/compile_catalogues.py, run with the build's Python, which has Babel
# from the build requirements.

file(GLOB TELVORO_PO_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/resources/locale/*.po)

set(TELVORO_LOCALE_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/locale)
set(TELVORO_MO_FILES "")
foreach(po_source ${TELVORO_PO_SOURCES})
  get_filename_component(code ${po_source} NAME_WE)
  list(APPEND TELVORO_MO_FILES ${TELVORO_LOCALE_BUILD_DIR}/${code}/LC_MESSAGES/${code}.mo)
endforeach()

add_custom_command(
  OUTPUT ${TELVORO_MO_FILES}
  COMMAND ${Python_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/compile_catalogues.py
          ${CMAKE_CURRENT_SOURCE_DIR}/resources/locale ${TELVORO_LOCALE_BUILD_DIR}
  DEPENDS ${TELVORO_PO_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/tools/compile_catalogues.py
  COMMENT "Compiling the translation catalogues"
  VERBATIM)
add_custom_target(translation_catalogues ALL DEPENDS ${TELVORO_MO_FILES})

install(DIRECTORY ${TELVORO_LOCALE_BUILD_DIR}/ DESTINATION ${TELVORO_INSTALL_DIR}/locale)
