#pragma once

#include "admin.h"
#include "store.h"

#include <QString>

namespace vantor::refserver {

// Fills an empty database with the demo data: the accounts demo/demo1234 (30 days left),
// expired/expired1 (expired) and trial/trial1234 (free test used up), prepaid cards, and four
// areas whose lines on 127.0.1.x cover every mark-number kind and every line-details answer.
// A database that holds data already is left alone. Empty on success, else why not.
QString seedDemo(Admin& admin, Store& store);

} // namespace vantor::refserver
