import { Toaster as ChakraToaster, Portal, Stack, Toast, createToaster } from '@chakra-ui/react';

/**
 * The main page's one toast store. Toasts without a duration of their own stay 5 seconds; the
 * timers pause while the page is idle, and at most three show at once.
 */
export const toaster = createToaster({
  placement: 'bottom-end',
  pauseOnPageIdle: true,
  max: 3,
  duration: 5000,
});

/** Renders the store; the main page mounts it once. */
export function Toaster() {
  return (
    <Portal>
      <ChakraToaster toaster={toaster} insetInline={{ mdDown: '4' }}>
        {(toast) => (
          <Toast.Root width={{ md: 'sm' }}>
            <Toast.Indicator />
            {/* A text may hold a word wider than the toast (a native error with a signed download
                address): it breaks where it must, and the toast keeps its width. Set on each
                text, since the kit's base styles give every element a wrapping of its own. */}
            <Stack gap="1" flex="1" maxWidth="100%">
              {toast.title && <Toast.Title overflowWrap="anywhere">{toast.title}</Toast.Title>}
              {toast.description && <Toast.Description overflowWrap="anywhere">{toast.description}</Toast.Description>}
            </Stack>
          </Toast.Root>
        )}
      </ChakraToaster>
    </Portal>
  );
}
