// The visual query builder's abstract engine (see zqbquerybuilder.h).
#include "platform/data/zqbquerybuilder.h"

TQueryBuilderEngine::~TQueryBuilderEngine() = default;
