// The mark the launcher puts in the environment of every game it starts:
// one variable naming the game. The game's children inherit it, so the
// processes started for a game can be told from any other program that
// merely names a game's file or works in its folder, by a launcher opened
// at any time later. Nothing else the launcher starts carries it.
#pragma once

#include <string_view>

namespace vantmoor::platform {

inline constexpr std::string_view kGameMarkVariable = "VANTMOOR_GAME_ID";

}  // namespace vantmoor::platform
