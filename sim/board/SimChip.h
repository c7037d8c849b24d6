#pragma once

// The chip and physics models on the board live in chips/. SimBoard::Start
// installs each row of SimBoardChips() once the kernel stand-ins exist: the
// model attaches itself to the world (its bus address, pin sources and
// listeners, its control operations through SimWorld::AddControl) and gives
// itself back for the board to keep while it runs (SimBoard::Chip).
//
// The table is defined in chips/SimChips.cpp, the one file that knows every
// chip; the board sees only this declaration and never a chip's header.

#include <memory>
#include <vector>

class SimWorld;

struct SimChip
{
    const char* name;
    std::shared_ptr<void> (*install)(SimWorld& world);
};

// In the order the board installs them.
std::vector<SimChip> SimBoardChips();
