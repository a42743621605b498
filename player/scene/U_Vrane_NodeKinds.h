#pragma once
// The node kinds the player knows by name, so that a project file written by
// Save loads back whole. Every kind that may appear in a project file joins
// the table in U_Vrane_NodeKinds.cpp with one line.

#include <memory>
#include <vector>

class TVrane_Node;
class TVrane_NodeInfos;

using TVraneKindFactory = std::unique_ptr<TVrane_Node> (*)();

// One factory per kind, each making the kind's prototype.
const std::vector<TVraneKindFactory> &VraneNodeKinds();

// Registers a prototype of every kind of the table that the registry does
// not know yet by class name; registering twice adds nothing.
void RegisterVraneNodeKinds(TVrane_NodeInfos &registry);
