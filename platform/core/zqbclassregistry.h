// The class registry: a class name, qualified as "module.class", to the
// maker of its objects. Application modules register their classes at
// start-up; the framework makes an object by a name it builds at run time
// ("TPeopleQ", "uPeople.TPeopleQ"). A name without a module finds the
// first registered class of that class part; names compare without regard
// to case. Registering a name again replaces its maker.
//
// Threading: main thread only (register at start-up, before any lookup).
#pragma once

#include <functional>
#include <string>
#include <vector>

class TComponent;

// Makes an object owned by Owner; Arg is what the kind of class takes (the
// table name of a dataset or of an edit window).
using TComponentMaker = std::function<TComponent*(TComponent* Owner, const std::u16string& Arg)>;

void RegisterClassMaker(const std::u16string& QualifiedName, TComponentMaker Maker);
// Removes the name's entry (exact qualified name); False when none.
bool UnregisterClassMaker(const std::u16string& QualifiedName);
// The maker of Name (an empty function when none is registered).
TComponentMaker FindClassMaker(const std::u16string& Name);
// The registered qualified name of Name ("" when none).
std::u16string FindClassName(const std::u16string& Name);
// The object made by Name's maker; nullptr when none is registered.
TComponent* CreateRegisteredComponent(const std::u16string& Name, TComponent* Owner, const std::u16string& Arg);
// The qualified names, in registration order.
std::vector<std::u16string> RegisteredClassNames();
