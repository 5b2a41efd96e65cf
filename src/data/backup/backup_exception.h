#pragma once

#include "util/errors.h"

namespace bovira::backup {

// A backup or restore that failed, with a message for the user.
class BackupException : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

} // namespace bovira::backup
