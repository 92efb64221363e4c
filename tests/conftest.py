"""Suite-wide settings: property tests are judged on their results, never on time. CI
machines vary and the suite also runs under AddressSanitizer, where generating examples
is several times slower, so hypothesis's deadline and speed health check are off."""

from hypothesis import HealthCheck, settings

settings.register_profile("bitrove", deadline=None, suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("bitrove")
