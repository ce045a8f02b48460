# Stand-in for the add-on's socket protocol module; the real one is not part of this system.
