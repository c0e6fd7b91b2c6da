/*
 * Declares b(), the source of a()'s result; it includes nothing from a.
 */
#pragma once
int b();
