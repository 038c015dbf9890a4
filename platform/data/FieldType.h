#pragma once

// The kinds of value a field holds, as data-aware controls tell them apart.
enum TFieldType {
    ftUnknown,
    ftString,
    ftInteger,
    ftLargeint,
    ftFloat,
    ftBoolean,
    ftDate,
    ftDateTime,
    ftMemo,
    ftBlob,
};
