import { Button, Text, VStack } from '@chakra-ui/react';
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { debug, error, rejectionDetail, trace, userAction } from '../shared/log';

trace('[PageErrorBoundary] <PageErrorBoundary>');

/**
 * Below the title bar, around the main window's screens: a render error that nothing nearer
 * catches would make React unmount the whole page, title bar included, and the window has no
 * other way to be closed. Here the error is logged and a short message takes the screens' place,
 * with "Reload", which mounts them afresh, so each loads its data anew.
 */
export class PageErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(reason: unknown, info: ErrorInfo) {
    error(`[PageErrorBoundary] The page could not be shown: ${rejectionDetail(reason)}`);
    debug(`[PageErrorBoundary] Component stack:${info.componentStack ?? ''}`);
  }

  reload = () => {
    userAction('[PageErrorBoundary] Reload the page');
    this.setState({ failed: false });
  };

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <VStack as="main" role="alert" h="100vh" pt="var(--app-titlebar-height)" bg="gray.50" justify="center" gap="4">
        <Text>This page could not be shown.</Text>
        <Button variant={'brand' as never} size="sm" onClick={this.reload}>
          Reload
        </Button>
      </VStack>
    );
  }
}
