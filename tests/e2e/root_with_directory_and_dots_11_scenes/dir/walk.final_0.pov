stale output that is longer than the new one
