# `cmake --graphviz=FILE` (./test's layer check reads it): the one graph of the whole tree, without a
# file per target beside it.
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
