// SPDX-License-Identifier: MIT
#pragma once

// A token only T can make: a method taking Badge<T> can be called by T
// alone, which opens that one method to T where `friend` would open every
// private member.
template <class T> class Badge {
    friend T;
    Badge() = default;

  public:
    Badge(const Badge&) = default;
};
