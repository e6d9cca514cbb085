# tovrane_find_python(VAR DOC MODULE...) - a Python interpreter that imports
# every module named, cached in VAR. A python3 earlier on PATH (a pyenv one,
# say) may lack Debian's packages, so every candidate is tried in turn.
function(tovrane_find_python var doc)
  list(JOIN ARGN ", " tovrane_python_imports)
  find_program(${var} NAMES python3 python3.13 python3.12 python3.11 python3.10 python3.9
               PATHS /usr/bin /usr/local/bin VALIDATOR tovrane_python_imports_all DOC "${doc}")
endfunction()

# The validator: sees tovrane_python_imports of the caller above.
function(tovrane_python_imports_all result candidate)
  execute_process(COMMAND ${candidate} -c "import ${tovrane_python_imports}"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
