// SPDX-License-Identifier: MIT
#pragma once

#include "FormParser.h"

class TForm;

// The second stage of reading a form resource: the tree to components. The
// root object describes the form itself; every other object becomes a
// component owned by the form, stored in the form's published field of the
// same name when it has one. Events bind by name to the form's published
// handler methods; references between components resolve by name once all
// exist. Any problem raises EReadError naming the resource, line and thing.
void LoadForm(TForm* form, const FormText::Object& root, const QString& resourceName);

// Reads the embedded resource ":/forms/<resourceName>" into the form.
void LoadFormResource(TForm* form, const QString& resourceName);
