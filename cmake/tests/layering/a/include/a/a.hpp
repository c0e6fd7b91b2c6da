/*
 * Declares a(), which returns whatever b() returns, without exposing b's header.
 */
#pragma once
#include <string>
int a();
