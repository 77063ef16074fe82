#include "BadgeStore.h"
