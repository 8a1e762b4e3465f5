<?php

declare(strict_types=1);

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Frame\csrfToken;

return static fn (Request $request, App $app): Page => Page::render('hello.html.twig', [
    'name' => $request->param('name'),
    'csrf' => csrfToken(),
]);
