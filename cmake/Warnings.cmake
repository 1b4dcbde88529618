# Warnings for our own targets; third-party headers come in as system headers.
function(krodu_warnings target)
  # Designated initializers leave the other fields at their defaults on purpose.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(KRODU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
