// The PNG probe and reader.
