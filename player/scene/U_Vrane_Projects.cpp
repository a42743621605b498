/*
 * Keeps an owning list of projects and a plain pointer to the bound one. Lookups by address go
 * through IndexOf, and its -1 for null or unlisted projects decides whether the other methods
 * append, unbind or refuse.
 */
#include "U_Vrane_Projects.h"

TVrane_Project *TVrane_Projects::Add() {
  auto project = TVrane_Node::New<TVrane_Project>();
  // Taken before the move empties the unique_ptr; later inserts shift the owners, not the
  // projects, so this address stays valid until removal.
  TVrane_Project *added = project.get();
  // With the bound project at index 1, the new one lands at 2; -1 means append.
  const int bound = IndexOf(FBinded);
  if (bound >= 0)
    FList.insert(FList.begin() + bound + 1, std::move(project));
  else
    FList.push_back(std::move(project));
  return added;
}

bool TVrane_Projects::Bind(TVrane_Project *project) {
  const bool inList = IndexOf(project) >= 0;
  FBinded = inList ? project : nullptr;
  return inList;
}

TVrane_Project *TVrane_Projects::GetProject(const QString &name) const {
  for (const auto &project : FList)
    if (project->Name() == name) return project.get();
  return nullptr;
}

bool TVrane_Projects::Remove(TVrane_Project *project) {
  const int index = IndexOf(project);
  if (index < 0) return false;
  // Cleared before the erase destroys the project, so FBinded never dangles.
  if (FBinded == project) FBinded = nullptr;
  FList.erase(FList.begin() + index);
  return true;
}

TVrane_Project *TVrane_Projects::Item(int index) const {
  return index >= 0 && index < Size() ? FList[size_t(index)].get() : nullptr;
}

int TVrane_Projects::IndexOf(const TVrane_Project *project) const {
  if (!project) return -1;
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i].get() == project) return int(i);
  return -1;
}
