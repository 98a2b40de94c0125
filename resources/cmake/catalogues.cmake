# Translation catalogues: resources/locale/<code>.po of every language in
# TELVORO_LANGUAGES is compiled at build time into
# locale/<code>/LC_MESSAGES/<code>.mo (the code is both the gettext domain and
# the language) and installed beside the modules; a missing source stops the
# build. The compiler is
# tools/compile_catalogues.py, run with the build's Python, which has Babel
# from the build requirements.

set(TELVORO_LOCALE_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/locale)
set(TELVORO_PO_SOURCES "")
set(TELVORO_MO_FILES "")
foreach(code ${TELVORO_LANGUAGES})
  set(po_source ${CMAKE_CURRENT_SOURCE_DIR}/resources/locale/${code}.po)
  if(NOT EXISTS ${po_source})
    message(FATAL_ERROR "missing translation source resources/locale/${code}.po")
  endif()
  list(APPEND TELVORO_PO_SOURCES ${po_source})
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
