// What the end-to-end tests drive and read, by job: the environment and
// files (environment.h), the program driven as a user would (program_driver.h),
// screenshots, the stand-in SQL server and its statement log
// (standin_control.h), and a second ODBC client of the stand-in
// (tests/support/win32/odbc_client.h).
#pragma once

#include "tests/e2e/environment.h"
#include "tests/e2e/program_driver.h"
#include "tests/e2e/screenshots.h"
#include "tests/e2e/standin_control.h"
#include "tests/support/win32/odbc_client.h"
