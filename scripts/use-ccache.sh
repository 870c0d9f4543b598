# Sourced by the build scripts. Each preset builds the whole tree; with ccache (where
# installed) a tree that was built before from the same sources, in this checkout or another,
# compiles again from the cache. Paths under the checkout are hashed relative to it, so
# another checkout's entries fit too.
if command -v ccache >/dev/null; then
    export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
    export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
    # Debug builds name their compilation folder in the debug information, and ccache hashes
    # that folder unless told not to: without this, another checkout's entries never fit.
    export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi
