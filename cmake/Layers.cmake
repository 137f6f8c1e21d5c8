# movenna_layer(<target> <folder>): <target> is the library (or program) of
# <folder> and sees the headers of that folder only, plus those of the
# libraries it links. Its include root holds nothing but a link to its own
# folder, so an include from a layer it may not use (CONTRIBUTING.md's table)
# fails to compile, and a call into one fails to link.
function(movenna_layer target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
