#pragma once
// The description of one node kind: the category it is listed under, its
// display label, its picture and the prototype node it belongs to. Every
// node owns its record; a registered kind's record is its prototype's.

#include <QString>
#include <memory>

class TBitmap32;
class TVrane_Node;

class TVrane_NodeInfo {
 public:
  TVrane_NodeInfo() = default;
  virtual ~TVrane_NodeInfo() = default;  // frees nothing: the record belongs to its node

  // Makes a new node like the prototype; the new node's own record takes
  // this record's entry, label and picture. Null when there is no prototype.
  virtual std::unique_ptr<TVrane_Node> Clone() const;
  // Copies entry, label and picture; the instance stays.
  void Assign(const TVrane_NodeInfo &other);

  QString entry;                         // category the kind is registered under
  QString objectName;                    // display label
  const TBitmap32 *icon32x32 = nullptr;  // not owned
  TVrane_Node *instance = nullptr;       // the node this record belongs to
};
