/*
 * Gives the virtual destructor of TableNotifier its single definition, outside the header.
 */
#include "data/db/table_notifier.h"

namespace bovira::db {

TableNotifier::~TableNotifier() = default;

} // namespace bovira::db
