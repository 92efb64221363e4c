"""From values back to packet bytes, through the decoder's view of each container."""
