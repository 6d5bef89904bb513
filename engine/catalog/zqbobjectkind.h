// The source object of a copy as the copying class, told cheaply in the
// usual case.
#pragma once

#include <typeinfo>

#include "engine/catalog/zqbconfigobj.h"

// FromObject as the class whose Assign asks for it (nullptr when it is not
// one). A copy is mostly made from an object of the copy's own class (a
// cursor's columns and indexes from the table's): that case is told by the
// type's identity, without a search of the class tree.
template <typename T>
T* ZQBObjectOfKind(TZQBConfigObject* FromObject, const T* Self) {
  if (FromObject == nullptr) return nullptr;
  if (typeid(*FromObject) == typeid(*Self)) return static_cast<T*>(FromObject);
  return dynamic_cast<T*>(FromObject);
}
