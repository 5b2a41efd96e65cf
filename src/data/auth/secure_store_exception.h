#pragma once

#include "util/errors.h"

namespace bovira {

// The credential storage could not be used (none available, locked, refused).
class SecureStoreException : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

} // namespace bovira
