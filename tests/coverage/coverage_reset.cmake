# Removes the gcov counters under BUILD, which the tests' programs add to.
file(GLOB_RECURSE counters ${BUILD}/*.gcda)
if(counters)
    file(REMOVE ${counters})
endif()
