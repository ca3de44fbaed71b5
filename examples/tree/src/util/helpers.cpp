void From() {}
