#include "kitharbor/database/tests/DatabaseFixture.h"
