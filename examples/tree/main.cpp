// FROM the example: from here, From there.
int from_count = 0;
