#include "run/runstate.h"

RunState runState;

std::string gtHomePath(std::string_view relative) {
    std::string path = runState.gtHome;
    path += relative;
    return path;
}

std::string gtHomePath(std::string_view directory, std::string_view name) {
    std::string path = gtHomePath(directory);
    path += '\\';
    path += name;
    return path;
}
