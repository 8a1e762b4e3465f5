# Compiles every file of a directory into the executable as a table of
# {name, bytes}, so the program never depends on files beside it.
set(QUORIX_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_run.cmake)

function(quorix_embed out_var symbol dir)
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${QUORIX_EMBED_SCRIPT}
    DEPENDS ${files} ${QUORIX_EMBED_SCRIPT}
    COMMENT "Embedding ${dir}")
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
