#pragma once
// The catalogue model and the Persian text helpers, in one include.
#include "Genres.h"
#include "Json.h"
#include "Persian.h"
#include "Progress.h"
#include "Results.h"
#include "Title.h"
#include "Variant.h"
