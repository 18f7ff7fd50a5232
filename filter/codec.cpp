// libpng binding.
