import { Skeleton, VStack } from '@chakra-ui/react';

const SHIMMER = { '--start-color': 'colors.gray.200', '--end-color': 'colors.gray.300' };

/** Four text lines standing in for domain rows while the first load is under way. */
export function DomainSkeleton() {
  return (
    <VStack gap="2" w="full" maxW="xs" align="stretch" data-testid="domain-skeleton">
      {[0, 1, 2, 3].map((i) => (
        <Skeleton key={i} variant="shine" height="3" css={SHIMMER} />
      ))}
    </VStack>
  );
}
