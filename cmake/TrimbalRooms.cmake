# A room is one concern of trimbal: a folder of sources and the static library built from it.
#
#   trimbal_add_room(<room> SOURCES <files>... [PUBLIC_DEPS <targets>...] [PRIVATE_DEPS <targets>...])
#
# builds trimbal_<room> from <room>/<files>. Sources include each other as "<room>/<file>.h",
# and a room's headers are found only by the rooms that link it: each room's include directory
# holds nothing but a link to its own folder, so including a room that the CMake lists do not
# allow fails to compile rather than being caught in review.
function(trimbal_add_room room)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS")
    set(target trimbal_${room})
    list(TRANSFORM arg_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/${room}/)
    add_library(${target} STATIC ${arg_SOURCES})
    set(include_dir ${PROJECT_BINARY_DIR}/rooms/${room})
    file(MAKE_DIRECTORY ${include_dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${room} ${include_dir}/${room} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${include_dir})
    target_link_libraries(${target} PUBLIC Qt6::Core ${arg_PUBLIC_DEPS} PRIVATE ${arg_PRIVATE_DEPS})
endfunction()
