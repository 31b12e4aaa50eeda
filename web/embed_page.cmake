# Writes the page's files into one C++ header as raw string literals, so the program serves
# them from memory and opens no file for them at run time.
#   cmake -DOUT=page_assets.h -DHTML=index.html -DJS=app.js -DCSS=app.css -DCLEAR_JS=clear.js
#         -P embed_page.cmake
set(text "// Made by web/embed_page.cmake from web/page/; edit those files, not this one.\n#pragma once\n#include <string_view>\nnamespace web {\n")
foreach(pair "kIndexHtml;${HTML}" "kAppJs;${JS}" "kAppCss;${CSS}" "kClearJs;${CLEAR_JS}")
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ ${file} content)
  string(FIND "${content}" ")page\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string's end mark")
  endif()
  string(APPEND text "inline constexpr std::string_view ${name} = R\"page(${content})page\";\n")
endforeach()
string(APPEND text "}  // namespace web\n")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
