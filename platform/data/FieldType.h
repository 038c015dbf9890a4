// SPDX-License-Identifier: MIT
#pragma once

// The kinds of value a field holds, as data-aware controls tell them apart.
enum TFieldType {
    ftUnknown,
    ftString,
    ftInteger,
    ftLargeint,
    ftFloat,
    // An exact decimal number (currency, decimal), kept as its text: shown as
    // stored, aligned as a number.
    ftBCD,
    ftBoolean,
    ftDate,
    ftDateTime,
    ftMemo,
    ftBlob,
    // Any kind of value (a column that keeps each value as it is given):
    // typed text that reads as a number is stored as that number.
    ftVariant,
};
