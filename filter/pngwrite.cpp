// The PNG writer.
