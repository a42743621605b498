#pragma once
// The engine's list of projects, one of which may be bound for editing.
//
// Thread contract: main thread only.

#include "U_Vrane_Project.h"

class TVrane_Projects {
 public:
  // A new project, placed just after the bound one (appended when none is
  // bound); it is not bound by this.
  TVrane_Project *Add();
  // Binds a project of the list (null unbinds); a project that is not in the
  // list is not bound, and nothing stays bound then.
  bool Bind(TVrane_Project *project);
  TVrane_Project *Binded() const { return FBinded; }
  bool IsBinded() const { return FBinded != nullptr; }
  // The first project of that exact name, or null.
  TVrane_Project *GetProject(const QString &name) const;
  // Takes the project out and frees it; the bound one is let go.
  bool Remove(TVrane_Project *project);
  int Size() const { return int(FList.size()); }
  int Count() const { return Size(); }
  TVrane_Project *Item(int index) const;
  int IndexOf(const TVrane_Project *project) const;
  void Init() {}
  void Update() {}

 private:
  std::vector<std::unique_ptr<TVrane_Project>> FList;
  TVrane_Project *FBinded = nullptr;
};
